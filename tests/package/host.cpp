#include <iostream>

#include <krsdk/krsdk.h>

int main() { std::cout << krsdk::KRSDK::version() << '\n'; }
