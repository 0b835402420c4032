#pragma once

// The cases of `howl evaluate` gathered as its table and chart show them:
// the seeds of one room, source and configuration together.

#include <string>
#include <vector>

#include "room/evaluation.h"

namespace howl {

struct Summary {
  std::string room, source, configuration;
  std::vector<const EvaluationCase*> cases;  // one per seed, never none
  double mean(double (*of)(const EvaluationCase&)) const;
  double lowest(double (*of)(const EvaluationCase&)) const;
  double highest(double (*of)(const EvaluationCase&)) const;
};

// Consecutive cases of the same room, source and configuration, as
// evaluate() orders them; the summaries point into `cases`.
std::vector<Summary> summarise(const std::vector<EvaluationCase>& cases);

// The figures of one case, in the table's units.
double heldOf(const EvaluationCase& c);        // held ASG, dB
double deltaMeanOf(const EvaluationCase& c);   // dMSG mean over the measured phase, dB
double deltaMaxOf(const EvaluationCase& c);    // dMSG max, dB
double misalign15Of(const EvaluationCase& c);  // misalignment at 15 s, dB
double misalign30Of(const EvaluationCase& c);  // at 30 s, dB
double hopOf(const EvaluationCase& c);         // howling occurrence, %
double triOf(const EvaluationCase& c);         // mean howl length, s
double sdOf(const EvaluationCase& c);          // spectral distortion, dB

}  // namespace howl
