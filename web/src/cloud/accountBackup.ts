// The cloud side of the account page's backup and restore: a manual backup
// goes through a sync round for an account on parts and as a whole-base
// upload (announced by a version raise) otherwise; a restore downloads the
// whole cloud copy, and once it is imported the head it came from becomes
// the known head.

import { backupInfoOf } from './legacyStore';
import { chooseSyncPath } from './legacySync';
import { downloadLegacyBackup } from './legacyCopy';
import { readWholeCloudCopy } from './pull';
import { CloudFormatMovedError } from './syncErrors';
import { CLOUD_FORMAT_MOVED_TEXT, type AccountSyncContext, type SyncPage } from './syncCycle';

const ANNOUNCE_TRIES = 3;

export type ManualBackupResult = { path: 'parts' } | { path: 'kbjson'; bumped: boolean };

export async function manualBackup(cx: AccountSyncContext, page: SyncPage, exportKnowledgeBase: () => Promise<string>): Promise<ManualBackupResult> {
  if (page.suspended) throw new CloudFormatMovedError(CLOUD_FORMAT_MOVED_TEXT);
  const round = cx.round();
  if ((await cx.readHead()) || (await chooseSyncPath(round.legacy)) === 'shards') {
    await page.queueRound(cx);
    return { path: 'parts' };
  }
  const { legacy } = cx;
  const before = await legacy.readBlobTag();
  const text = await exportKnowledgeBase();
  const knowledgeBase = JSON.parse(text);
  await legacy.upload(knowledgeBase);
  const bytes = new TextEncoder().encode(JSON.stringify(knowledgeBase)).length;
  try {
    const after = await legacy.readBlobTag();
    let announced = false;
    if (after && after !== before && after.endsWith(`:${bytes}`)) {
      await legacy.publishOutline(knowledgeBase, false);
      announced = (await legacy.readBlobTag()) === after;
    }
    // Another device wrote in between: publish the outline of what the cloud holds now.
    for (let attempt = 0; !announced && attempt < ANNOUNCE_TRIES; attempt++) {
      const tag = await legacy.readBlobTag();
      const copy = await legacy.readCopy();
      if (copy) await legacy.publishOutline(copy, false);
      announced = (await legacy.readBlobTag()) === tag;
    }
  } catch (error) {
    console.warn('[sync] manual backup not announced', error);
  }
  return { path: 'kbjson', bumped: await legacy.bumpVersion() };
}

export interface RestoreDownload {
  json: string | null;
  /** Called after the import succeeded: the head the copy came from becomes the known head. */
  landed(): void;
}

export async function restoreDownload(cx: AccountSyncContext, page: SyncPage): Promise<RestoreDownload> {
  if (page.suspended) throw new CloudFormatMovedError(CLOUD_FORMAT_MOVED_TEXT);
  const { shard } = cx.round();
  const whole = await readWholeCloudCopy(shard.store, cx.account, shard.cache);
  if (whole.kind === 'kb') {
    const { head } = whole;
    return {
      json: JSON.stringify(whole.knowledgeBase),
      landed() {
        cx.state.setKnownHead(head);
        cx.state.setRepushList([]);
        // Lost, the next round pulls everything again: the import left the database agreeing with no head.
        void cx.state.save().catch((error: unknown) => console.warn('[sync] the restored head was not stored', error));
      },
    };
  }
  return { json: await downloadLegacyBackup(cx.client, cx.account), landed() {} };
}

/** When the account's cloud copy was last written, or null. */
export function backupInfo(cx: AccountSyncContext): Promise<{ updatedAt: string | null }> {
  return backupInfoOf(cx.client, cx.account);
}
