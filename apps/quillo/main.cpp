// quillo: the terminal host application of the engine.
#include <cstdio>
#include <cstring>

int runDemo();

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "demo") == 0) return runDemo();
  std::fprintf(stderr, "usage: quillo demo\n");
  return 2;
}
