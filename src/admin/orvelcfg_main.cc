// orvelcfg: the administrator tool.
int main() { return 0; }
