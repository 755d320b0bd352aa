#include "output/banner.hpp"

int main() {
  vantrel::output::print_banner();
  return 0;
}
