// The reference for the door's memory: a minimal C++ program that writes a line, waits for one
// and ends.
#include <iostream>
#include <string>

int main() {
  std::cout << "ready" << std::endl;
  std::string line;
  std::getline(std::cin, line);
  return 0;
}
