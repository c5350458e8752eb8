// Carries a precompiled header for the test programs; never run.
int main() {
    return 0;
}
