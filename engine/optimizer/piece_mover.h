#pragma once
#include <cstdint>
#include <vector>

#include "engine/optimizer/optimizer.h"

namespace sorbek::engine {

// Moves part of one file's chain to free clusters while the rest of the file stays where it
// is. The writes go out in an order that keeps the whole file readable with its old content
// whatever moment a crash or power cut falls at, with a device barrier after each step:
//   1. the new clusters as one chain whose last cluster leads on to the rest of the file
//      (or ends it), in both FATs;
//   2. the piece's data copied there;
//   3. the one link into the piece switched to the new clusters: the FAT entry of the
//      cluster before it (first FAT, then the second) or, for the file's first piece, the
//      directory entry;
//   4. the piece's old clusters freed, in both FATs.
// Before 3 the new clusters are an unreferenced chain that joins the file; after 3 the old
// ones are. Used where a file cannot be moved whole because its old copy and a new one do
// not both fit.
class PieceMover {
 public:
  PieceMover(Volume& volume, VolumeAnalysis& analysis, Optimizer& mover, OptimizerHost& host)
      : volume_(volume), analysis_(analysis), mover_(mover), host_(host) {}

  void SetMap(MapCells* map) { map_ = map; }
  // Bytes copied so far and in all, for the host's copy progress across pieces.
  uint64_t copied_bytes = 0;
  uint64_t total_bytes = 0;

  // Moves clusters from..from+count-1 of `file`'s chain (`chain`: its clusters in chain
  // order, as the in-memory FAT links them) to the free clusters d..d+count-1, and updates
  // the FAT, the record's first cluster, the free-run list and the map. False when the move
  // did not complete: the error record says why, or `Stale()` tells that the volume changed
  // under the caller's plan (plan again).
  bool MovePiece(uint32_t file, const std::vector<uint32_t>& chain, uint32_t from, uint32_t count,
                 uint32_t d);
  bool Stale() const { return stale_; }

 private:
  bool ChainMatches(uint32_t file, const std::vector<uint32_t>& chain, uint32_t from,
                    uint32_t count) const;
  bool CopyPiece(uint32_t file, const RunList& source, uint32_t d, uint32_t sectors);

  ErrorState& Err() { return volume_.Errors(); }

  Volume& volume_;
  VolumeAnalysis& analysis_;
  Optimizer& mover_;
  OptimizerHost& host_;
  MapCells* map_ = nullptr;
  bool stale_ = false;
};

}  // namespace sorbek::engine
