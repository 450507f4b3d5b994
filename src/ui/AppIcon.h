#pragma once
// Fenwright's icon, from the program's resources in every size the build renders.
#include <QIcon>

QIcon FenwrightIcon();
