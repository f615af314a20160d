// One body decision of the page change review as the store takes it: the
// body after deciding one change, and the proposal that remains.

import { decisionIds, diffBlocks, mergeHunks } from '../../model/diff';

export interface HunkRequest {
  base: string;
  body: string;
  proposal: string;
}

/**
 * Accepting merges only this change into the current body and keeps the
 * proposal; turning it down keeps the body and reverts only this change in
 * the proposal.
 */
export function hunkRequest(base: string, proposal: string, changeId: string, decision: 'accept' | 'reject'): HunkRequest {
  const ids = decisionIds(diffBlocks(base, proposal).units);
  const decisions: Record<string, string> = {};
  for (const id of ids) {
    const mine = id === changeId;
    decisions[id] = decision === 'accept' ? (mine ? 'accept' : 'reject') : mine ? 'reject' : 'accept';
  }
  return decision === 'accept'
    ? { base, body: mergeHunks(base, proposal, decisions), proposal }
    : { base, body: base, proposal: mergeHunks(base, proposal, decisions) };
}
