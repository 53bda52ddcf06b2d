// What the fault campaign did, printed at the end of each run of its
// program: of each case when ctest runs them one by one, of the whole
// campaign when the program runs alone. Every figure counts what was done
// or checked; a lost picture fails its case.
#ifndef TOLVEX_TESTS_FAULTS_CAMPAIGN_H
#define TOLVEX_TESTS_FAULTS_CAMPAIGN_H

struct Figures {
  int faultsInjected = 0;
  int killsSurvived = 0;
  int powerCuts = 0;
  int badInputsTried = 0;
  int picturesChecked = 0;  // compared byte for byte with their sources
};

extern Figures gFigures;

#endif  // TOLVEX_TESTS_FAULTS_CAMPAIGN_H
