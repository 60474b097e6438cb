#include "app/app.h"

int main(int argc, char **argv) { return morvelta::app::run(argc, argv); }
