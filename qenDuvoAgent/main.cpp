#include "qenDuvoAgent/agent/lifecycle.h"

int main() { return agent::Main(); }
