// Fixture of tests/layers: a common/ source that includes a simulator header, which the
// layer check must refuse.
#include "tavikcan/sim/simulator.h"
