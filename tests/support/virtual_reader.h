#pragma once

// A simulated reader for virtual containers, which are known only from their parts on removable carriers. Link
// `test_virtual_reader`.

namespace krsdk::test {

/// Adds the reader "VIRTUAL" to the configuration, before the first context is acquired.
void addVirtualReader();

}  // namespace krsdk::test
