-- Every bucket of an account has a byte quota: "backups" the account's folder (its sync parts and
-- whole-base copy, `backup_folder_byte_limit` as before), "volumes" the snapshots of every volume the
-- account owns (`volume_account_byte_limit`); and one account has at most
-- `uploads_in_flight_per_account` uploads running at once. The service reserves an upload's bytes
-- against what is left as they arrive; the check here decides when the row commits.

insert into zemro_private.settings (key, value) values
  ('volume_account_byte_limit', '209715200'),
  ('uploads_in_flight_per_account', '16')
on conflict (key) do nothing;

-- The byte limit per account of a bucket, and the word its refusal begins with; nulls for a bucket
-- without one.
create function zemro_private.account_quota(p_bucket text, out byte_limit bigint, out label text)
language sql stable security definer set search_path = '' as $$
  select zemro_private.setting_bigint(q.key), q.label
    from (values ('backups', 'backup_folder_byte_limit', 'backup'),
                 ('volumes', 'volume_account_byte_limit', 'volume')) as q (bucket, key, label)
   where q.bucket = p_bucket
$$;

-- The account whose quota an object counts against: the folder's account in "backups", the owner
-- of the folder's volume in "volumes"; null for any other object.
create function zemro_private.object_account(p_bucket text, p_name text) returns uuid
language sql stable security definer set search_path = '' as $$
  select case p_bucket
    when 'backups' then public.backup_folder_owner(p_name)
    when 'volumes' then (select v.owner_id from public.volumes v where v.id = public.volume_folder_id(p_name))
  end
$$;

-- What the account's objects in the bucket take, leaving out the object of this name (the one a
-- write replaces).
create function zemro_private.account_bytes(p_bucket text, p_account uuid, p_except text) returns bigint
language sql stable security definer set search_path = '' as $$
  select coalesce(sum((o.metadata ->> 'size')::bigint), 0)
    from storage.objects o
   where o.bucket_id = p_bucket and o.name <> p_except
     and case p_bucket
           when 'backups' then o.name like p_account::text || '/%'
           when 'volumes' then split_part(o.name, '/', 1) in (select v.id::text from public.volumes v where v.owner_id = p_account)
           else false
         end
$$;

-- For an upload starting: the account it counts against, that bucket's limit and its word, the
-- bytes left beside the account's other objects there, and how many uploads an account may run
-- at once. Account, limit and room are null outside any account's quota.
create function zemro_private.upload_room(p_bucket text, p_name text,
  out account uuid, out byte_limit bigint, out label text, out room bigint, out uploads_in_flight bigint)
language plpgsql stable security definer set search_path = '' as $$
begin
  select q.byte_limit, q.label into byte_limit, label from zemro_private.account_quota(p_bucket) q;
  account := zemro_private.object_account(p_bucket, p_name);
  if account is not null and byte_limit is not null then
    room := byte_limit - zemro_private.account_bytes(p_bucket, account, p_name);
  end if;
  uploads_in_flight := zemro_private.setting_bigint('uploads_in_flight_per_account');
end $$;

revoke execute on function zemro_private.account_quota(text), zemro_private.object_account(text, text),
  zemro_private.account_bytes(text, uuid, text), zemro_private.upload_room(text, text) from public;

-- The room of an account's backup folder is now the upload's room of any bucket.
drop function zemro_private.backup_folder_room(text);

-- Writes to a bucket with a quota keep the account under it; one account's writes to one bucket
-- pass here one at a time, so two that race cannot both fit.
create function zemro_private.guard_quota() returns trigger
language plpgsql security definer set search_path = '' as $$
declare
  account uuid := zemro_private.object_account(new.bucket_id, new.name);
  quota record;
  total bigint;
begin
  select * into quota from zemro_private.account_quota(new.bucket_id);
  if account is null or quota.byte_limit is null then
    return new;
  end if;
  perform pg_advisory_xact_lock(hashtextextended('quota:' || new.bucket_id || ':' || account::text, 0));
  total := zemro_private.account_bytes(new.bucket_id, account, new.name) + coalesce((new.metadata ->> 'size')::bigint, 0);
  if total > quota.byte_limit then
    raise exception '% quota exceeded: a total of % bytes exceeds the % byte limit', quota.label, total, quota.byte_limit
      using errcode = '54000';
  end if;
  return new;
end $$;

-- Named to run after the backups' own guard (triggers fire in name order): its refusals come first.
create trigger guard_quota before insert or update on storage.objects
  for each row execute function zemro_private.guard_quota();

-- The backups' guard keeps its rules; its byte limit is the quota's above.
create or replace function zemro_private.guard_backup_write() returns trigger
language plpgsql security definer set search_path = '' as $$
declare
  folder_owner uuid := public.backup_folder_owner(new.name);
  head_parts jsonb;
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
  return new;
end $$;
