// Must not build: a layer's own header is out of reach of the program's libraries.
#include "mpq/format/Tables.h"

int main() {
    return 0;
}
