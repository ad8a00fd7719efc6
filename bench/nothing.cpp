// The baseline for the benchmark's peak memory: a C++ program that does nothing.
int main() { return 0; }
