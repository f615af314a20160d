-- What each account keeps in each bucket is counted as it changes (`object_totals`), so a quota
-- check reads one row instead of summing every object of the account; an account keeps at most
-- `objects_per_account` objects in a bucket. A volume keeps its id for good, and a volume that
-- still holds snapshots cannot be removed: its objects would stay, no longer counted against anyone.

insert into zemro_private.settings (key, value) values ('objects_per_account', '20000') on conflict (key) do nothing;

create table zemro_private.object_totals (
  account uuid not null references auth.users (id) on delete cascade,
  bucket_id text not null,
  objects bigint not null default 0,
  bytes bigint not null default 0,
  primary key (account, bucket_id)
);

insert into zemro_private.object_totals (account, bucket_id, objects, bytes)
select a.account, o.bucket_id, count(*), coalesce(sum((o.metadata ->> 'size')::bigint), 0)
  from storage.objects o
  cross join lateral (select zemro_private.object_account(o.bucket_id, o.name) as account) a
 where a.account is not null and exists (select from auth.users u where u.id = a.account)
 group by a.account, o.bucket_id;

-- Keeps the totals of the accounts an object counts against as it comes, changes or goes.
create function zemro_private.count_object() returns trigger
language plpgsql security definer set search_path = '' as $$
declare
  counted uuid;
begin
  if tg_op in ('UPDATE', 'DELETE') then
    counted := zemro_private.object_account(old.bucket_id, old.name);
    if counted is not null then
      update zemro_private.object_totals
         set objects = objects - 1, bytes = bytes - coalesce((old.metadata ->> 'size')::bigint, 0)
       where account = counted and bucket_id = old.bucket_id;
    end if;
  end if;
  if tg_op in ('INSERT', 'UPDATE') then
    counted := zemro_private.object_account(new.bucket_id, new.name);
    if counted is not null and exists (select from auth.users u where u.id = counted) then
      insert into zemro_private.object_totals as t (account, bucket_id, objects, bytes)
      values (counted, new.bucket_id, 1, coalesce((new.metadata ->> 'size')::bigint, 0))
      on conflict (account, bucket_id) do update set objects = t.objects + 1, bytes = t.bytes + excluded.bytes;
    end if;
  end if;
  return null;
end $$;

create trigger count_object after insert or update or delete on storage.objects
  for each row execute function zemro_private.count_object();

-- What the account's objects in the bucket take, leaving out the object of this name (the one a
-- write replaces): its running total, less that object.
create or replace function zemro_private.account_bytes(p_bucket text, p_account uuid, p_except text) returns bigint
language sql stable security definer set search_path = '' as $$
  select coalesce((select t.bytes from zemro_private.object_totals t where t.account = p_account and t.bucket_id = p_bucket), 0)
       - coalesce((select (o.metadata ->> 'size')::bigint from storage.objects o
                    where o.bucket_id = p_bucket and o.name = p_except
                      and zemro_private.object_account(o.bucket_id, o.name) = p_account), 0)
$$;

-- Writes to a bucket with a quota keep the account under it, in bytes and in objects; one
-- account's writes to one bucket pass here one at a time, so two that race cannot both fit.
create or replace function zemro_private.guard_quota() returns trigger
language plpgsql security definer set search_path = '' as $$
declare
  account uuid := zemro_private.object_account(new.bucket_id, new.name);
  quota record;
  total bigint;
  objects bigint;
  object_limit bigint := zemro_private.setting_bigint('objects_per_account');
  owner_account uuid := account;
  growing boolean;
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
  -- A new name is one more object; an overwrite is not.
  if tg_op = 'INSERT' then
    growing := true;
  else
    growing := new.name is distinct from old.name or new.bucket_id is distinct from old.bucket_id;
  end if;
  if growing then
    select t.objects into objects from zemro_private.object_totals t where t.account = owner_account and t.bucket_id = new.bucket_id;
    if object_limit is not null and coalesce(objects, 0) + 1 > object_limit then
      raise exception '% quota exceeded: the account keeps % objects, the limit', quota.label, object_limit
        using errcode = '54000';
    end if;
  end if;
  -- A snapshot lands only in a volume that stays: its removal waits for this write, then sees it.
  if new.bucket_id = 'volumes' then
    perform from public.volumes v where v.id = public.volume_folder_id(new.name) for key share;
  end if;
  return new;
end $$;

-- A volume's id never changes (its snapshots are filed under it), and a volume goes only once its
-- snapshots have gone (the program removes them first).
create function zemro_private.guard_volume_identity() returns trigger
language plpgsql security definer set search_path = '' as $$
begin
  if tg_op = 'UPDATE' then
    if new.id is distinct from old.id then
      raise exception 'a volume''s id cannot change' using errcode = '22023';
    end if;
    return new;
  end if;
  -- Waits for a snapshot upload in flight, so its object is seen below.
  perform from public.volumes v where v.id = old.id for update;
  if exists (select from storage.objects o where o.bucket_id = 'volumes' and public.volume_folder_id(o.name) = old.id) then
    raise exception 'volume % still holds snapshots; remove them first', old.id using errcode = '23503';
  end if;
  return old;
end $$;

create trigger guard_volume_identity before update or delete on public.volumes
  for each row execute function zemro_private.guard_volume_identity();

revoke execute on function zemro_private.count_object(), zemro_private.guard_volume_identity() from public;
