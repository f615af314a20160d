-- The cloud inbox and the community volumes.

create table public.ingest_inbox (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null references auth.users (id) on delete cascade,
  source text not null default 'cloud',
  payload jsonb not null,
  created_at timestamptz not null default now(),
  status text not null default 'pending' check (status in ('pending', 'merged', 'discarded', 'superseded')),
  consumed_at timestamptz,
  original_payload jsonb,
  superseded_by uuid
);

create index ingest_inbox_pending on public.ingest_inbox (user_id, created_at desc) where status = 'pending';

alter table public.ingest_inbox enable row level security;
create policy "own inbox is read" on public.ingest_inbox
  for select to authenticated using (user_id = auth.uid());
create policy "own inbox is filed" on public.ingest_inbox
  for insert to authenticated with check (user_id = auth.uid());
create policy "own inbox is handled" on public.ingest_inbox
  for update to authenticated using (user_id = auth.uid()) with check (user_id = auth.uid());
create policy "own inbox is cleared" on public.ingest_inbox
  for delete to authenticated using (user_id = auth.uid());

create table public.volumes (
  id uuid primary key default gen_random_uuid(),
  owner_id uuid not null references auth.users (id) on delete cascade,
  author_name text,
  slug text not null unique,
  title text not null,
  description text not null default '',
  language text not null default 'English',
  tags text[] not null default '{}',
  discipline text not null default 'Others',
  status text not null default 'published' check (status in ('published', 'unpublished')),
  source_tree_id text,
  latest_version_id uuid,
  import_count bigint not null default 0,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);

create index volumes_owner on public.volumes (owner_id);

alter table public.volumes enable row level security;
create policy "published volumes and own volumes are read" on public.volumes
  for select using (status = 'published' or owner_id = auth.uid());
create policy "own volumes are published" on public.volumes
  for insert to authenticated with check (owner_id = auth.uid());
create policy "own volumes are changed" on public.volumes
  for update to authenticated using (owner_id = auth.uid()) with check (owner_id = auth.uid());
create policy "own volumes are withdrawn" on public.volumes
  for delete to authenticated using (owner_id = auth.uid());

-- The import count is the service's to keep, not the owner's to set.
create function zemro_private.keep_import_count() returns trigger
language plpgsql set search_path = '' as $$
begin
  if current_user in ('anon', 'authenticated') then
    new.import_count := case when tg_op = 'INSERT' then 0 else old.import_count end;
  end if;
  return new;
end $$;

create trigger keep_import_count before insert or update on public.volumes
  for each row execute function zemro_private.keep_import_count();

create table public.volume_versions (
  id uuid primary key default gen_random_uuid(),
  volume_id uuid not null references public.volumes (id) on delete cascade,
  version_no integer not null check (version_no >= 1),
  content_ref text not null,
  outline jsonb,
  node_count integer not null default 0,
  size_bytes bigint not null default 0,
  changelog text,
  created_at timestamptz not null default now(),
  -- Two publishes of one volume never both write version n: the second gets 23505.
  unique (volume_id, version_no)
);

alter table public.volume_versions enable row level security;

create function public.is_volume_readable(p_volume_id uuid) returns boolean
language sql stable security definer set search_path = '' as $$
  select exists (select from public.volumes v
                 where v.id = p_volume_id and (v.status = 'published' or v.owner_id = auth.uid()))
$$;

create function public.is_volume_owner(p_volume_id uuid) returns boolean
language sql stable security definer set search_path = '' as $$
  select auth.uid() is not null
     and exists (select from public.volumes v where v.id = p_volume_id and v.owner_id = auth.uid())
$$;

create policy "versions of readable volumes are read" on public.volume_versions
  for select using (public.is_volume_readable(volume_id));
create policy "own volumes get versions" on public.volume_versions
  for insert to authenticated with check (public.is_volume_owner(volume_id));
create policy "own versions are removed" on public.volume_versions
  for delete to authenticated using (public.is_volume_owner(volume_id));

create table public.volume_imports (
  user_id uuid not null references auth.users (id) on delete cascade,
  volume_id uuid not null references public.volumes (id) on delete cascade,
  version_id uuid not null references public.volume_versions (id) on delete cascade,
  imported_at timestamptz not null default now(),
  primary key (user_id, version_id)
);

alter table public.volume_imports enable row level security;
create policy "own imports are read" on public.volume_imports
  for select to authenticated using (user_id = auth.uid());

-- Counts one import per account and version, so a repeated call does not inflate the count.
create function public.record_volume_import(p_volume_id uuid, p_version_id uuid) returns void
language plpgsql security definer set search_path = '' as $$
declare
  caller uuid := auth.uid();
  added integer;
begin
  if caller is null then
    raise exception 'recording an import needs a signed-in account' using errcode = '42501';
  end if;
  if not exists (select from public.volume_versions vv join public.volumes v on v.id = vv.volume_id
                 where vv.id = p_version_id and vv.volume_id = p_volume_id
                   and (v.status = 'published' or v.owner_id = caller)) then
    raise exception 'no such published volume version' using errcode = 'P0002';
  end if;
  insert into public.volume_imports (user_id, volume_id, version_id) values (caller, p_volume_id, p_version_id)
  on conflict do nothing;
  get diagnostics added = row_count;
  if added > 0 then
    update public.volumes set import_count = import_count + 1 where id = p_volume_id;
  end if;
end $$;

revoke execute on function public.record_volume_import(uuid, uuid) from public, anon;
grant execute on function public.record_volume_import(uuid, uuid) to authenticated, service_role;
