// The store's whole shape: one interface per slice, composed here. A new
// slice adds its file, one line below and one line in appStore.ts.

import type { ChapterSlice } from './chapters';
import type { ChangesetApplySlice } from './changesetApply';
import type { CommunitySlice } from './community';
import type { DeclaredSlice } from './declared';
import type { IngestSlice } from './ingest';
import type { InboxSlice } from './inbox';
import type { IncomingSlice } from './incoming';
import type { KnowledgeSlice } from './knowledge';
import type { NoticeSlice } from './notices';
import type { PageDecisionSlice } from './pageDecisions';
import type { PageSlice } from './pages';
import type { ReadSlice } from './reads';
import type { RecordSlice } from './records';
import type { ReloadSlice } from './reload';
import type { StarterSlice } from './starter';
import type { SyncApplySlice } from './syncApply';
import type { ReviewSlice } from './review';
import type { TrashSlice } from './trash';
import type { UndoLogSlice } from './undoLog';
import type { VersionSlice } from './versions';
import type { VolumeSlice } from './volumes';

export type { ReloadPayload, SyncReadBackRequest } from './reload';

export type AppState = KnowledgeSlice &
  ReadSlice &
  PageSlice &
  TrashSlice &
  RecordSlice &
  IngestSlice &
  InboxSlice &
  ChangesetApplySlice &
  PageDecisionSlice &
  IncomingSlice &
  ReviewSlice &
  VersionSlice &
  UndoLogSlice &
  ReloadSlice &
  ChapterSlice &
  NoticeSlice &
  StarterSlice &
  VolumeSlice &
  SyncApplySlice &
  CommunitySlice &
  DeclaredSlice;
