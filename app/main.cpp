// Placeholder until the pages land.
int main() { return 0; }
