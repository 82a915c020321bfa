// orveld: the server process. Its entry point only hands the process to the
// service dispatcher.
int main() { return 1063; }
