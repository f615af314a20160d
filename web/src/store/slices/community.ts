// Community publishing: publishing a volume's live pages to the community
// library, withdrawing the copy, and keeping each local volume's link to its
// published copy true to the account's rows after a sync. The cloud calls sit
// behind `CommunityPublisher`, which the account area installs; nothing local
// changes until the cloud has accepted a publication or a withdrawal.

import { volumeContentsOrder } from '../../model/chapterTree';
import type { Quiz, Translation, Volume, WikiNode } from '../../model/types';
import { buildVolumeSnapshot, type PublishedSnapshot } from '../../cloud/volumeSnapshot';
import type { PublishOptions, PublishResult } from '../../cloud/volumePublish';
import { syncRequests } from '../syncRequests';
import { treeKey, type StoreContext } from './context';

/** What the publish wizard hands the store. */
export interface PublishForm {
  title: string;
  description: string;
  language: string;
  tags: string[];
  authorName?: string | null;
  /** None leaves the published copy's discipline as it is. */
  discipline?: string | null;
}

/** A row of the account's `volumes` as reconciliation reads it. */
export interface OwnVolumeRow {
  id: string;
  source_tree_id: string | null;
  status: string;
}

/** What the details of a published copy say, for the wizard. */
export interface PublishedDetails {
  discipline: string | null;
  title: string | null;
  description: string | null;
  language: string | null;
}

/** The cloud side of publishing; every call raises the service's message. */
export interface CommunityPublisher {
  /** The signed-in account, or null. */
  userId(): Promise<string | null>;
  publish(ownerId: string, snapshot: PublishedSnapshot, options: PublishOptions): Promise<PublishResult>;
  unpublish(volumeId: string): Promise<void>;
  /** The account's own rows whose source is one of the local volumes or whose id is one of the linked copies. */
  ownVolumes(ownerId: string, sourceTreeIds: string[], ids: string[]): Promise<OwnVolumeRow[]>;
}

let publisher: CommunityPublisher | null = null;

/** Installs the publisher; null while the cloud is not configured. */
export function setCommunityPublisher(next: CommunityPublisher | null): void {
  publisher = next;
}

export interface CommunitySlice {
  /** Publishes the volume (a new version when it is published already); throws with a message on failure. */
  publishVolumeToCommunity: (volumeId: string, form: PublishForm) => Promise<{ slug: string }>;
  /** Withdraws the volume's published copy; nothing when it has none. */
  unpublishVolumeFromCommunity: (volumeId: string) => Promise<void>;
  /** Links volumes to the account's published copies and drops links to withdrawn ones. */
  reconcilePublishedVolumes: () => Promise<void>;
}

function groupByPage<T extends { nodeId: string }>(rows: readonly T[], ids: ReadonlySet<string>): Map<string, T[]> {
  const out = new Map<string, T[]>();
  for (const row of rows) {
    if (!ids.has(row.nodeId)) continue;
    const list = out.get(row.nodeId);
    if (list) list.push(row);
    else out.set(row.nodeId, [row]);
  }
  return out;
}

function unlinked(volume: Volume, now: string): Volume {
  const next: Volume = { ...volume, updatedAt: now };
  delete next.publishedVolumeId;
  return next;
}

export function createCommunitySlice(ctx: StoreContext): CommunitySlice {
  const { get, set } = ctx;

  async function storedVolume(volumeId: string): Promise<Volume | undefined> {
    const volumes = await ctx.repo().loadTrees();
    return volumes.find((volume) => volume.id === volumeId);
  }

  /** Writes the volumes and puts them into memory (added when memory did not list them). */
  async function saveVolumes(volumes: Volume[]): Promise<void> {
    const byId = new Map(volumes.map((volume) => [volume.id, volume]));
    set((state) => {
      const kept = state.trees.map((tree) => byId.get(tree.id) ?? tree);
      const added = volumes.filter((volume) => !state.trees.some((tree) => tree.id === volume.id));
      return { trees: [...kept, ...added] };
    });
    const repo = ctx.repo();
    await Promise.all(volumes.map((volume) => ctx.persist('upsertTree', treeKey(volume.id), () => repo.upsertTree(volume))));
  }

  /** A sync round after a change; it runs behind the current one, so it is never awaited here. */
  const syncAfter = () => void syncRequests().syncNow().catch(() => undefined);

  /** The volume's live pages in contents order, with their bodies. */
  async function livePages(volume: Volume): Promise<WikiNode[]> {
    const ids = get()
      .nodes.filter((page) => page.treeId === volume.id)
      .map((page) => page.id);
    if (ids.length > 0) await get().ensureBodies(ids);
    return volumeContentsOrder(get().nodes, volume);
  }

  async function recordsOf(pages: readonly WikiNode[]): Promise<{ quizzes: Map<string, Quiz[]>; translations: Map<string, Translation[]> }> {
    const repo = ctx.repo();
    const ids = pages.map((page) => page.id);
    const wanted = new Set(ids);
    if (repo.loadNodeRecords) {
      const records = await repo.loadNodeRecords(ids);
      return { quizzes: groupByPage(records.quizzes, wanted), translations: groupByPage(records.translations, wanted) };
    }
    const [quizzes, translations] = await Promise.all([repo.loadQuizzes(), repo.loadTranslations()]);
    return { quizzes: groupByPage(quizzes, wanted), translations: groupByPage(translations, wanted) };
  }

  return {
    async publishVolumeToCommunity(volumeId, form) {
      ctx.guard('publishVolumeToCommunity');
      const cloud = publisher;
      const owner = cloud ? await cloud.userId() : null;
      if (!cloud || !owner) throw new Error('Sign in to publish');
      const volume = await storedVolume(volumeId);
      if (!volume) throw new Error('Volume not found');
      const pages = await livePages(volume);
      if (pages.length === 0) throw new Error('Needs at least one page');
      const { quizzes, translations } = await recordsOf(pages);
      const snapshot = buildVolumeSnapshot(
        volume,
        pages,
        quizzes,
        { title: form.title, description: form.description, language: form.language, tags: form.tags },
        translations,
      );
      const published = await cloud.publish(owner, snapshot, {
        volumeId: volume.publishedVolumeId ?? null,
        authorName: form.authorName ?? null,
        discipline: form.discipline ?? null,
        sourceTreeId: volume.id,
      });
      // The volume as it is now, in case it was renamed while the upload ran.
      const current = get().trees.find((tree) => tree.id === volumeId) ?? volume;
      await saveVolumes([{ ...current, publishedVolumeId: published.volumeId, updatedAt: ctx.nowIso() }]);
      syncAfter();
      return { slug: published.slug };
    },

    async unpublishVolumeFromCommunity(volumeId) {
      ctx.guard('unpublishVolumeFromCommunity');
      const cloud = publisher;
      if (!cloud) throw new Error('Sign in first');
      const volume = await storedVolume(volumeId);
      if (!volume?.publishedVolumeId) return;
      await cloud.unpublish(volume.publishedVolumeId);
      const current = get().trees.find((tree) => tree.id === volumeId) ?? volume;
      await saveVolumes([unlinked(current, ctx.nowIso())]);
      syncAfter();
    },

    async reconcilePublishedVolumes() {
      const cloud = publisher;
      const owner = cloud ? await cloud.userId() : null;
      if (!cloud || !owner) return;
      const volumes = await ctx.repo().loadTrees();
      if (volumes.length === 0) return;
      let rows: OwnVolumeRow[];
      try {
        // Only the account's own rows: every account has a volume "t_0001".
        rows = await cloud.ownVolumes(
          owner,
          volumes.map((volume) => volume.id),
          volumes.flatMap((volume) => (volume.publishedVolumeId ? [volume.publishedVolumeId] : [])),
        );
      } catch (error) {
        console.warn('[publish] published volumes not read', error);
        return;
      }
      const published = new Map(rows.filter((row) => row.status === 'published').map((row) => [row.id, row]));
      const linked = new Map<string, string>();
      for (const row of published.values()) if (row.source_tree_id) linked.set(row.source_tree_id, row.id);
      const now = ctx.nowIso();
      const changed: Volume[] = [];
      for (const volume of volumes) {
        const link = linked.get(volume.id);
        if (link && volume.publishedVolumeId !== link) changed.push({ ...volume, publishedVolumeId: link, updatedAt: now });
        else if (!link && volume.publishedVolumeId && !published.has(volume.publishedVolumeId)) changed.push(unlinked(volume, now));
      }
      if (changed.length === 0) return;
      await saveVolumes(changed);
      syncAfter();
    },
  };
}
