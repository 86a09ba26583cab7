// velmora-frame: frames pictures from the command line.
#include <cstdio>

int main() {
  std::fputs("velmora-frame: not built yet\n", stderr);
  return 2;
}
