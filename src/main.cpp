// Tauschwerk: replaces strings in text files.
#include "Tauschwerk.h"

int main(int argc, char** argv) {
  return tw::TwMain(argc, argv);
}
