#pragma once
#include <cstdint>

#include "engine/disk/volume.h"
#include "engine/optimizer/optimizer_host.h"

namespace sorbek::engine {

// n clusters in whole MB.
uint32_t ClustersToMB(const VolumeGeometry& g, uint32_t n);

// Links the free runs from_index..to_index (zero-length runs skipped) into one chain in
// ascending cluster order and writes their FAT ranges to both FATs. Returns the chain's
// first cluster, or 0 with the "FillFree" system error when a cluster is not free or a
// FAT write fails. The caller holds the write lock.
uint32_t LinkFreeRuns(Volume& v, uint32_t from_index, uint32_t to_index);

// Links the runs from the cursor that start below `limit`, up to `max_clusters` in all
// (the run that would exceed it is shortened when `split_last`, else left out), the last
// one cut at `limit`. The shortened lengths stay in the free-run list; callers rebuild it.
uint32_t AllocateFreeRuns(Volume& v, uint32_t limit, uint32_t max_clusters, bool split_last);

// Overwrites every free cluster with 55h, yielding the volume every 10240 sectors and
// starting over when another program wrote meanwhile. The volume is open. Nothing is
// written unless the check accepts the volume (AcceptForErase); the FAT is loaded afresh.
void EraseFreeSpace(Volume& v, OptimizerHost& host);

}  // namespace sorbek::engine
