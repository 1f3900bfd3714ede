// quillo: the terminal host application of the engine.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "demo") == 0) {
    std::puts("quillo: the engine is being built; nothing to demonstrate yet.");
    return 0;
  }
  std::fprintf(stderr, "usage: quillo demo\n");
  return 2;
}
