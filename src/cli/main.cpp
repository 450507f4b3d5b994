#include <cstdio>

int main() {
    std::fprintf(stderr, "fenwright-cli: not built yet\n");
    return 2;
}
