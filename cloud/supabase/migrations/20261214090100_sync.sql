-- Sync: the head row each account moves forward through kb_commit, the device reports, and the
-- older whole-base protocol's version, outline and fallback rows.

create table public.kb_head (
  user_id uuid primary key references auth.users (id) on delete cascade,
  version bigint not null check (version >= 1),
  active_tree_id text,
  parts jsonb not null,
  bytes_used bigint not null default 0,
  updated_at timestamptz not null default now()
);

alter table public.kb_head enable row level security;
-- Read only: the head moves through kb_commit alone.
create policy "own head is read" on public.kb_head
  for select to authenticated using (user_id = auth.uid());

create table public.client_seen (
  user_id uuid not null references auth.users (id) on delete cascade,
  device_id text not null check (length(device_id) between 1 and 128),
  client_kind text not null check (length(client_kind) <= 32),
  sync_protocol integer not null,
  build_id text check (length(build_id) <= 64),
  seen_at timestamptz not null default now(),
  primary key (user_id, device_id, sync_protocol)
);

alter table public.client_seen enable row level security;
create policy "own devices are read" on public.client_seen
  for select to authenticated using (user_id = auth.uid());
create policy "own devices are reported" on public.client_seen
  for insert to authenticated with check (user_id = auth.uid());
create policy "own device reports are renewed" on public.client_seen
  for update to authenticated using (user_id = auth.uid()) with check (user_id = auth.uid());

create table public.sync_state (
  user_id uuid primary key references auth.users (id) on delete cascade,
  version bigint not null default 0,
  updated_at timestamptz not null default now()
);

alter table public.sync_state enable row level security;
create policy "own sync state is read" on public.sync_state
  for select to authenticated using (user_id = auth.uid());
create policy "own sync state is made" on public.sync_state
  for insert to authenticated with check (user_id = auth.uid());
create policy "own sync state is raised" on public.sync_state
  for update to authenticated using (user_id = auth.uid()) with check (user_id = auth.uid());

create table public.wiki_outline (
  user_id uuid primary key references auth.users (id) on delete cascade,
  outline jsonb not null,
  updated_at timestamptz not null default now()
);

alter table public.wiki_outline enable row level security;
create policy "own outline is read" on public.wiki_outline
  for select to authenticated using (user_id = auth.uid());
create policy "own outline is made" on public.wiki_outline
  for insert to authenticated with check (user_id = auth.uid());
create policy "own outline is replaced" on public.wiki_outline
  for update to authenticated using (user_id = auth.uid()) with check (user_id = auth.uid());

-- The oldest whole-base copies; clients only read them.
create table public.backups (
  user_id uuid primary key references auth.users (id) on delete cascade,
  data jsonb not null,
  updated_at timestamptz not null default now()
);

alter table public.backups enable row level security;
create policy "own backup is read" on public.backups
  for select to authenticated using (user_id = auth.uid());

-- Every object name a head's parts name, in the account's folder of the bucket "backups".
create function zemro_private.head_object_names(p_uid uuid, p_parts jsonb) returns setof text
language sql immutable set search_path = '' as $$
  select p_uid::text || '/g-' || (p_parts ->> 'global') || '.json.gz'
  union all
  select p_uid::text || '/v/' || v.key || '/meta-' || (v.value ->> 'meta') || '.json.gz'
    from jsonb_each(p_parts -> 'volumes') v
  union all
  select p_uid::text || '/v/' || v.key || '/' || (s.ordinality - 1)::text || '-' || (s.value #>> '{}') || '.json.gz'
    from jsonb_each(p_parts -> 'volumes') v, jsonb_array_elements(v.value -> 'shards') with ordinality s
$$;

-- The reason a head's parts object is malformed, or null when it is sound.
create function zemro_private.parts_fault(p_parts jsonb) returns text
language plpgsql immutable set search_path = '' as $$
declare
  v record;
  k jsonb;
begin
  if jsonb_typeof(p_parts) is distinct from 'object' or p_parts -> 'format' is distinct from '1'::jsonb then
    return 'format';
  end if;
  if coalesce(p_parts ->> 'global', '') !~ '^[0-9a-f]{16}$' then return 'global hash'; end if;
  if jsonb_typeof(p_parts -> 'volumes') is distinct from 'object' then return 'volumes'; end if;
  for v in select key, value from jsonb_each(p_parts -> 'volumes') loop
    if v.key !~ '^[A-Za-z0-9_-]{1,128}$' then return 'volume id ' || v.key; end if;
    k := v.value -> 'K';
    if jsonb_typeof(k) is distinct from 'number' or (k #>> '{}') !~ '^[0-9]+$' or (k #>> '{}')::int not between 1 and 64 then
      return 'K of ' || v.key;
    end if;
    if coalesce(v.value ->> 'meta', '') !~ '^[0-9a-f]{16}$' then return 'meta of ' || v.key; end if;
    if jsonb_typeof(v.value -> 'shards') is distinct from 'array'
       or jsonb_array_length(v.value -> 'shards') <> (k #>> '{}')::int
       or exists (select from jsonb_array_elements(v.value -> 'shards') s
                  where jsonb_typeof(s) is distinct from 'string' or (s #>> '{}') !~ '^[0-9a-f]{16}$') then
      return 'shards of ' || v.key;
    end if;
  end loop;
  return null;
end $$;

-- Moves the caller's head from p_base_version to the next version, or answers a conflict when
-- another device moved it first. Commits of one account are serialised by an advisory lock that
-- the object-removal guard takes too, so a part cannot vanish between the check and the commit.
create function public.kb_commit(
  p_expected_uid uuid,
  p_base_version bigint,
  p_parts jsonb,
  p_active_tree_id text default null,
  p_outline jsonb default null
) returns jsonb
language plpgsql security definer set search_path = '' as $$
declare
  caller uuid := auth.uid();
  head public.kb_head%rowtype;
  fault text;
  missing text[];
  total bigint;
  cap bigint;
  outline_written boolean := false;
  next_version bigint;
begin
  if caller is null then
    raise exception 'kb_commit needs a signed-in account' using errcode = '42501';
  end if;
  if p_expected_uid is distinct from caller then
    raise exception 'kb_commit ran as % but was meant for %', caller, p_expected_uid using errcode = 'KB001';
  end if;
  if coalesce(zemro_private.setting_bigint('min_sync_protocol'), 2) > 2 then
    raise exception 'sync protocol 2 is no longer accepted; update Zemro' using errcode = 'KB004';
  end if;
  fault := zemro_private.parts_fault(p_parts);
  if fault is not null then
    raise exception 'invalid parts: %', fault using errcode = '22023';
  end if;
  if p_base_version is null or p_base_version < 0 then
    raise exception 'invalid base version' using errcode = '22023';
  end if;
  if p_active_tree_id is not null and length(p_active_tree_id) > 128 then
    raise exception 'invalid active tree id' using errcode = '22023';
  end if;

  perform pg_advisory_xact_lock(hashtextextended('kb_head:' || caller::text, 0));
  select * into head from public.kb_head where user_id = caller for update;
  if coalesce(head.version, 0) <> p_base_version then
    return jsonb_build_object('ok', false, 'conflict', true, 'version', coalesce(head.version, 0));
  end if;

  select array_agg(n order by n) into missing
    from (select distinct n from zemro_private.head_object_names(caller, p_parts) n) wanted
   where not exists (select from storage.objects o where o.bucket_id = 'backups' and o.name = wanted.n);
  if missing is not null then
    raise exception 'objects missing: %', array_to_string(missing, ', ') using errcode = 'P0002';
  end if;

  select coalesce(sum((o.metadata ->> 'size')::bigint), 0) into total
    from storage.objects o
   where o.bucket_id = 'backups'
     and o.name in (select distinct n from zemro_private.head_object_names(caller, p_parts) n);
  cap := zemro_private.setting_bigint('head_byte_limit');
  if cap is not null and total > cap then
    raise exception 'a total of % bytes exceeds the % byte limit', total, cap using errcode = '54000';
  end if;

  next_version := coalesce(head.version, 0) + 1;
  insert into public.kb_head as h (user_id, version, active_tree_id, parts, bytes_used, updated_at)
  values (caller, next_version, p_active_tree_id, p_parts, total, now())
  on conflict (user_id) do update
    set version = excluded.version, active_tree_id = excluded.active_tree_id, parts = excluded.parts,
        bytes_used = excluded.bytes_used, updated_at = excluded.updated_at;

  if p_outline is not null and jsonb_typeof(p_outline) = 'array'
     and octet_length(p_outline::text) <= coalesce(zemro_private.setting_bigint('outline_byte_limit'), 0) then
    insert into public.wiki_outline (user_id, outline, updated_at) values (caller, p_outline, now())
    on conflict (user_id) do update set outline = excluded.outline, updated_at = excluded.updated_at;
    outline_written := true;
  end if;

  return jsonb_build_object('ok', true, 'version', next_version, 'bytes_used', total,
                            'outline_written', outline_written);
end $$;

revoke execute on function public.kb_commit(uuid, bigint, jsonb, text, jsonb) from public, anon;
grant execute on function public.kb_commit(uuid, bigint, jsonb, text, jsonb) to authenticated, service_role;

-- Once an account has a head, the whole-base protocol may no longer write its version row.
create function zemro_private.refuse_whole_base_write() returns trigger
language plpgsql security definer set search_path = '' as $$
begin
  if exists (select from public.kb_head where user_id = new.user_id) then
    raise exception 'this account syncs in parts now; the whole-base copy is closed' using errcode = 'KB003';
  end if;
  return new;
end $$;

create trigger refuse_whole_base_write before insert or update on public.sync_state
  for each row execute function zemro_private.refuse_whole_base_write();
