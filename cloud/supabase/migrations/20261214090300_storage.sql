-- The two buckets and their rules: "backups" holds each account's sync parts and whole-base copy
-- under a folder named by the account id; "volumes" holds published snapshots under a folder named
-- by the volume id.

insert into storage.buckets (id, name, public, file_size_limit) values
  ('backups', 'backups', false, 104857600),
  ('volumes', 'volumes', false, 20971520)
on conflict (id) do nothing;

-- The account whose folder holds the object, or null for a name outside any account folder.
create function public.backup_folder_owner(p_name text) returns uuid
language sql immutable set search_path = '' as $$
  select case when split_part(p_name, '/', 1) ~ '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$'
              then split_part(p_name, '/', 1)::uuid end
$$;

create function public.volume_folder_id(p_name text) returns uuid
language sql immutable set search_path = '' as $$
  select case when split_part(p_name, '/', 1) ~ '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$'
              then split_part(p_name, '/', 1)::uuid end
$$;

create policy "own backups are read" on storage.objects
  for select to authenticated
  using (bucket_id = 'backups' and (storage.foldername(name))[1] = auth.uid()::text);
create policy "own backups are written" on storage.objects
  for insert to authenticated
  with check (bucket_id = 'backups' and (storage.foldername(name))[1] = auth.uid()::text);
create policy "own backups are replaced" on storage.objects
  for update to authenticated
  using (bucket_id = 'backups' and (storage.foldername(name))[1] = auth.uid()::text)
  with check (bucket_id = 'backups' and (storage.foldername(name))[1] = auth.uid()::text);
create policy "own backups are removed" on storage.objects
  for delete to authenticated
  using (bucket_id = 'backups' and (storage.foldername(name))[1] = auth.uid()::text);

create policy "snapshots of readable volumes are read" on storage.objects
  for select
  using (bucket_id = 'volumes' and public.is_volume_readable(public.volume_folder_id(name)));
create policy "own volumes get snapshots" on storage.objects
  for insert to authenticated
  with check (bucket_id = 'volumes' and public.is_volume_owner(public.volume_folder_id(name)));
create policy "own snapshots are removed" on storage.objects
  for delete to authenticated
  using (bucket_id = 'volumes' and public.is_volume_owner(public.volume_folder_id(name)));

-- Writes to an account's folder: the whole-base copy closes once the account has a head, a part
-- the head names is never replaced, and the folder stays under its byte limit.
create function zemro_private.guard_backup_write() returns trigger
language plpgsql security definer set search_path = '' as $$
declare
  folder_owner uuid := public.backup_folder_owner(new.name);
  head_parts jsonb;
  total bigint;
  cap bigint;
begin
  if new.bucket_id <> 'backups' or folder_owner is null then
    return new;
  end if;
  if new.name = folder_owner::text || '/kb.json' and exists (select from public.kb_head where user_id = folder_owner) then
    raise exception 'this account syncs in parts now; the whole-base copy is closed' using errcode = 'KB003';
  end if;
  if tg_op = 'UPDATE' then
    select parts into head_parts from public.kb_head where user_id = folder_owner;
    if head_parts is not null and old.name in (select zemro_private.head_object_names(folder_owner, head_parts)) then
      raise exception 'object % is referenced by the current kb_head', old.name using errcode = 'KB002';
    end if;
  end if;
  perform pg_advisory_xact_lock(hashtextextended('backups-folder:' || folder_owner::text, 0));
  select coalesce(sum((o.metadata ->> 'size')::bigint), 0) into total
    from storage.objects o
   where o.bucket_id = 'backups' and o.name like folder_owner::text || '/%' and o.id <> new.id;
  total := total + coalesce((new.metadata ->> 'size')::bigint, 0);
  cap := zemro_private.setting_bigint('backup_folder_byte_limit');
  if cap is not null and total > cap then
    raise exception 'backup quota exceeded: a total of % bytes exceeds the % byte limit', total, cap
      using errcode = '54000';
  end if;
  return new;
end $$;

create trigger guard_backup_write before insert or update on storage.objects
  for each row execute function zemro_private.guard_backup_write();

-- A part the current head names stays; the lock is the one kb_commit holds, so a removal and a
-- commit of the same account never pass each other.
create function zemro_private.guard_backup_removal() returns trigger
language plpgsql security definer set search_path = '' as $$
declare
  folder_owner uuid := public.backup_folder_owner(old.name);
  head_parts jsonb;
begin
  if old.bucket_id <> 'backups' or folder_owner is null then
    return old;
  end if;
  perform pg_advisory_xact_lock(hashtextextended('kb_head:' || folder_owner::text, 0));
  select parts into head_parts from public.kb_head where user_id = folder_owner;
  if head_parts is not null and old.name in (select zemro_private.head_object_names(folder_owner, head_parts)) then
    raise exception 'object % is referenced by the current kb_head', old.name using errcode = 'KB002';
  end if;
  return old;
end $$;

create trigger guard_backup_removal before delete on storage.objects
  for each row execute function zemro_private.guard_backup_removal();
