#include <iostream>

#include "version/version.h"

int main() {
  std::cout << "kelp-ctrl version " << kelp::version::Version << "\n";
  return 0;
}
