// Program entry: start-up is written by the protocol subsystem.
int main() { return 0; }
