// recover: copies the good records of a damaged native data file into a new
// data file.
#include <cstdio>

int main(int argc, char **argv) {
  (void)argv;
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "recover old_file new_file [ del-rec_file ]\n");
    return 2;
  }
  std::fprintf(stderr, "recover: the native data file format is not built yet\n");
  return 3;
}
