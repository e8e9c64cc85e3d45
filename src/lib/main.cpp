#include <cstdio>

// The desktop shell is not built yet; the entry point says so instead of
// pretending to start.
int main() {
    std::fputs("Vantrel Engine cannot start yet: its desktop shell has not been built.\n", stderr);
    return 1;
}
