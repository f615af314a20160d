-- Removing an account looks up every row that names it, and the rows those name in turn: feedback's
-- account and the imports' volume and version had no index, so each removal (an expired sign-up's
-- among them) read those tables whole. The platform's own tables are indexed where the platform
-- stands in (cloud/platform/platform.sql).
create index if not exists feedback_user on zemro_private.feedback (user_id);
create index if not exists volume_imports_volume on public.volume_imports (volume_id);
create index if not exists volume_imports_version on public.volume_imports (version_id);
