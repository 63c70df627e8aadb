#include <cstdio>
#include <cstring>

#include "support/corpus.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--generate-only") == 0) {
    return quillo::bench::corpus_main(argc - 1, argv + 1);
  }
  return 0;
}
