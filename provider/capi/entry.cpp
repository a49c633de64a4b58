#include "provider/capi/entry.h"

#include <algorithm>

#include "provider/support/trace.h"

namespace krsdk::csp {
namespace {

thread_local std::uint32_t last_error = ERROR_SUCCESS;

template <typename... Arguments>
void trace_as(const char* function, TraceLevel level, fmt::string_view text, const Arguments&... arguments) {
  write_trace(TSupportDbContext::CryptoApi, level, function, __LINE__, text, fmt::make_format_args(arguments...));
}

template <typename Object>
Expected<std::shared_ptr<Object>> object_within(const Context& context, std::uintptr_t handle, CspError if_foreign) {
  if (handle == 0) {
    return nullptr;
  }
  ASSIGN_OR_RETURN(const Held<Object> held, find_handle<Object>(handle));
  if (held.context.get() != &context) {
    return if_foreign;
  }
  return held.object;
}

/// What a caller is told of a failure. The answers with which a reader module asks the provider to act are for the
/// provider alone, and one that comes this far was not acted on: a request for a login says that the carrier is not
/// logged in, any other that the provider failed.
Status reported(Status failure) {
  constexpr std::uint32_t kReaderAnswers = 0xFFFF0000;
  constexpr std::uint32_t kLoginRequests = 0xFFFFFF00;
  if ((failure.code() & kReaderAnswers) != (READER_LOGIN & kReaderAnswers)) {
    return failure;
  }
  return (failure.code() & kLoginRequests) == READER_LOGIN ? SCARD_W_CARD_NOT_AUTHENTICATED : NTE_FAIL;
}

}  // namespace

void trace_entry(const char* function) { trace_as(function, TraceLevel::Call, "called"); }

bool leave_entry(const char* function, Status result) {
  if (result.ok()) {
    trace_as(function, TraceLevel::Call, "succeeded");
    return true;
  }
  const bool is_routine = result == ERROR_MORE_DATA || result == ERROR_NO_MORE_ITEMS;
  const Status code = reported(result);
  if (code != result) {
    trace_as(function, TraceLevel::Error, "the reader's answer 0x{:X} was not acted on", result.code());
  }
  trace_as(function, is_routine ? TraceLevel::Call : TraceLevel::Error, "failed: 0x{:X}", code.code());
  last_error = code.code();
  return false;
}

Operation::Operation(std::shared_ptr<Context> context, std::uintptr_t handle)
    : call{context->container.provider},
      container{context->container},
      context_{std::move(context)},
      lock_{context_->mutex} {
  if (context_->generation != fork_generation()) {
    context_->notice_fork();
  }
  // Stores in order, each a full barrier, so that what a fork copies tells the call before anything that it changes.
  in_use_.outer = context_->in_use.load(std::memory_order_relaxed);
  in_use_.handles[0].store(handle);
  context_->in_use.store(&in_use_);
}

Operation::~Operation() {
  context_->in_use.store(in_use_.outer, std::memory_order_release);
  if (call.critical_error) {
    call.provider.self_tests.fail_for_good();
  }
}

bool Operation::is_refused(std::uintptr_t handle) const {
  return std::ranges::find(context_->refused, handle) != context_->refused.end();
}

void Operation::use(std::uintptr_t handle) const {
  // No call takes more than two further keys and hashes.
  const auto free = std::ranges::find_if(in_use_.handles, [](const auto& slot) { return slot.load() == 0; });
  if (free != in_use_.handles.end()) {
    free->store(handle);
  }
}

Expected<std::shared_ptr<CRYPT_KEY>> Operation::optional_key(HCRYPTKEY handle) const {
  ASSIGN_OR_RETURN(std::shared_ptr<CRYPT_KEY> key, object_within<CRYPT_KEY>(*context_, handle, NTE_BAD_KEY));
  RETURN_IF_FAILED(is_refused(handle) ? refusal<CRYPT_KEY>() : Status{});
  use(handle);
  return key;
}

Expected<std::shared_ptr<CRYPT_COMMON_HASH>> Operation::optional_hash(HCRYPTHASH handle) const {
  ASSIGN_OR_RETURN(std::shared_ptr<CRYPT_COMMON_HASH> hash,
                   object_within<CRYPT_COMMON_HASH>(*context_, handle, NTE_BAD_HASH));
  RETURN_IF_FAILED(is_refused(handle) ? refusal<CRYPT_COMMON_HASH>() : Status{});
  use(handle);
  return hash;
}

Expected<ByteView> input_of(const std::uint8_t* data, std::uint32_t length) {
  RETURN_IF_FAILED(require_argument(data != nullptr || length == 0));
  return ByteView{data, length};
}

Expected<OutputBuffer> output_of(void* data, std::uint32_t* length) {
  RETURN_IF_FAILED(require_argument(length != nullptr));
  return OutputBuffer{data, *length};
}

}  // namespace krsdk::csp

std::uint32_t CSP_GetLastError() { return krsdk::csp::last_error; }
