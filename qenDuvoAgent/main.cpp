#include "qenDuvoAgent/agent/lifecycle.h"

int main() { agent::Main(); }
