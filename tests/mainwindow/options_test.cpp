#include "tests/mainwindow/window_fixture.h"
