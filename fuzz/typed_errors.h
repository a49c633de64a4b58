#pragma once

#include <krsdk/krsdk.h>

namespace krsdk::test {

/// Runs `action`, which may fail only with an error that the SDK documents. Any other exception is a finding.
template <typename Action>
void expectTypedErrors(Action action) {
  try {
    action();
  } catch (const KRError&) {
  } catch (const KRServerError&) {
  } catch (const DecodingError&) {
  } catch (const EncodingError&) {
  } catch (const URLError&) {
  } catch (const GostCSPError&) {
  } catch (const CommonCryptoError&) {
  }
}

}  // namespace krsdk::test
