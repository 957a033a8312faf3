/*
 * Declares the functions that carry out the commands, with the signature CommandSpec::run expects:
 * parsed Args in, int out.
 */
#pragma once
#include "app/cli/cli_target.h"

namespace sorbek::cli {

int RunInfo(const Args& args);
int RunAnalyze(const Args& args);
int RunCheck(const Args& args);
int RunRate(const Args& args);
int RunDefrag(const Args& args);
int RunEraseFree(const Args& args);
int RunFiles(const Args& args);
int RunContig(const Args& args);

}  // namespace sorbek::cli
