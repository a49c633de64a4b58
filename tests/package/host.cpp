#include <iostream>
#include <unordered_set>

#include <krsdk/krsdk.h>

int main() {
  // A host may keep a connector's offers in hashed sets.
  const std::unordered_set<krsdk::KYCInfo::AnalyserInfo> analysers{{}};
  std::cout << krsdk::KRSDK::version() << '\n';
  return analysers.size() == 1 ? 0 : 1;
}
