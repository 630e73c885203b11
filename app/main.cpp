#include <cstdio>

int main(int argc, char** argv) {
  std::printf("\nRavelin Decoder (revision 3.1)\n\n");
  return 0;
}
