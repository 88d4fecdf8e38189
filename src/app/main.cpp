#include "app/application_setup.h"

int main(int argc, char **argv) { return runApplication(argc, argv); }
