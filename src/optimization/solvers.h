// All seventeen solvers.
#pragma once

#include "optimization/algorithms/abc.h"
#include "optimization/algorithms/bat.h"
#include "optimization/algorithms/cuckoo.h"
#include "optimization/algorithms/fpa.h"
#include "optimization/algorithms/firefly.h"
#include "optimization/algorithms/ga.h"
#include "optimization/algorithms/gsa.h"
#include "optimization/algorithms/gwo.h"
#include "optimization/algorithms/hs.h"
#include "optimization/algorithms/jaya.h"
#include "optimization/algorithms/motlbo.h"
#include "optimization/algorithms/nsga2.h"
#include "optimization/algorithms/rao.h"
#include "optimization/algorithms/sa.h"
#include "optimization/algorithms/tlbo.h"
