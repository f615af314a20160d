-- What one account keeps in each table is bounded (rows, and bytes where a row can be large), the
-- texts of published volumes have lengths, and new accounts are confirmed at most so many an hour,
-- so that strangers confirming addresses of their own cannot fill the user cap in minutes (the
-- waiting list takes the rest). The checks are NOT VALID: rows written before them stay.

insert into zemro_private.settings (key, value) values
  ('confirmed_per_hour', '60'),
  ('inbox_rows_per_account', '5000'),
  ('inbox_bytes_per_account', '67108864'),
  ('devices_per_account', '100'),
  ('volumes_per_account', '200'),
  ('versions_per_account', '2000')
on conflict (key) do nothing;

-- When accounts were confirmed through sign-up, a mail link or a provider (the service role's
-- accounts are not counted); only the last hour matters.
create table zemro_private.confirmations (
  id bigserial primary key,
  confirmed_at timestamptz not null default now()
);
create index confirmations_at on zemro_private.confirmations (confirmed_at);

create or replace function public.signup_open() returns boolean
language sql stable security definer set search_path = '' as $$
  select (select count(*) from auth.users where email_confirmed_at is not null) < coalesce(zemro_private.setting_bigint('user_cap'), 0)
     and (select count(*) from zemro_private.confirmations where confirmed_at > now() - interval '1 hour')
         < coalesce(zemro_private.setting_bigint('confirmed_per_hour'), zemro_private.setting_bigint('user_cap'), 0)
$$;

-- Counts one confirmation against the hour's pace, forgetting those of earlier days.
create function zemro_private.count_confirmation() returns void
language sql security definer set search_path = '' as $$
  delete from zemro_private.confirmations where confirmed_at < now() - interval '1 day';
  insert into zemro_private.confirmations default values;
$$;
revoke execute on function zemro_private.count_confirmation() from public;

-- A published volume's texts, as the publish wizard takes them with room to spare (tags: 30 at
-- most, 1000 characters together).

alter table public.volumes
  add constraint volume_texts_fit check (
    length(title) <= 300 and length(description) <= 5000 and length(coalesce(author_name, '')) <= 200
    and length(slug) <= 128 and length(language) <= 64 and length(discipline) <= 64
    and length(coalesce(source_tree_id, '')) <= 128
    and coalesce(array_length(tags, 1), 0) <= 30 and length(array_to_string(tags, '')) <= 1000) not valid;

alter table public.volume_versions
  add constraint version_texts_fit check (length(content_ref) <= 1024 and length(coalesce(changelog, '')) <= 5000) not valid;

-- An envelope and its original are 256 KiB each at most.
alter table public.ingest_inbox
  add constraint envelope_fits check (
    octet_length(payload::text) <= 262144 and octet_length(coalesce(original_payload::text, '')) <= 262144
    and length(source) <= 64) not valid;

alter table public.profiles add constraint display_name_fits check (length(coalesce(display_name, '')) <= 200) not valid;

create index ingest_inbox_user on public.ingest_inbox (user_id, created_at);

-- The display name a new account's metadata gives, cut to what a profile keeps.
create or replace function zemro_private.create_profile() returns trigger
language plpgsql security definer set search_path = '' as $$
begin
  insert into public.profiles (user_id, display_name)
  values (new.id, left(nullif(btrim(coalesce(new.raw_user_meta_data ->> 'display_name', new.raw_user_meta_data ->> 'full_name', '')), ''), 200))
  on conflict (user_id) do nothing;
  return new;
end $$;

create function zemro_private.over_bound(p_what text, p_limit bigint) returns void
language plpgsql set search_path = '' as $$
begin
  raise exception 'this account keeps % already, the limit', p_what using errcode = '23514', detail = p_limit::text;
end $$;

-- The inbox: at most so many rows and bytes an account. Past either, the account's oldest handled
-- rows (merged, discarded, superseded; the program reads only pending ones) make room; when the
-- pending rows alone fill it, the filing is refused.
create function zemro_private.bound_inbox() returns trigger
language plpgsql security definer set search_path = '' as $$
declare
  row_limit bigint := zemro_private.setting_bigint('inbox_rows_per_account');
  byte_limit bigint := zemro_private.setting_bigint('inbox_bytes_per_account');
  size bigint := pg_column_size(new.payload) + coalesce(pg_column_size(new.original_payload), 0);
  kept record;
begin
  perform pg_advisory_xact_lock(hashtextextended('inbox:' || new.user_id::text, 0));
  for attempt in 1..3 loop
    select count(*) as n, coalesce(sum(pg_column_size(i.payload) + coalesce(pg_column_size(i.original_payload), 0)), 0) as bytes into kept
      from public.ingest_inbox i where i.user_id = new.user_id and (tg_op = 'INSERT' or i.id <> new.id);
    if kept.n + 1 <= coalesce(row_limit, kept.n + 1) and kept.bytes + size <= coalesce(byte_limit, kept.bytes + size) then
      return new;
    end if;
    delete from public.ingest_inbox where id in (
      select i.id from public.ingest_inbox i
       where i.user_id = new.user_id and i.status <> 'pending' and (tg_op = 'INSERT' or i.id <> new.id)
       order by i.created_at limit 500);
    if not found then
      exit;
    end if;
  end loop;
  perform zemro_private.over_bound(format('%s inbox rows or %s bytes of them', row_limit, byte_limit), row_limit);
  return null;
end $$;

create trigger bound_inbox before insert or update of payload, original_payload, user_id on public.ingest_inbox
  for each row execute function zemro_private.bound_inbox();

-- Device reports, volumes and their versions: at most so many rows an account (a report renewed,
-- a volume changed, is not one more).
create function zemro_private.bound_rows() returns trigger
language plpgsql security definer set search_path = '' as $$
declare
  account uuid;
  n bigint;
  row_limit bigint;
  what text;
begin
  if tg_table_name = 'client_seen' then
    account := new.user_id;
    row_limit := zemro_private.setting_bigint('devices_per_account');
    what := 'device reports';
    perform pg_advisory_xact_lock(hashtextextended('rows:client_seen:' || account::text, 0));
    select count(*) into n from public.client_seen c
     where c.user_id = account and (c.device_id, c.sync_protocol) is distinct from (new.device_id, new.sync_protocol);
  elsif tg_table_name = 'volumes' then
    account := new.owner_id;
    row_limit := zemro_private.setting_bigint('volumes_per_account');
    what := 'volumes';
    perform pg_advisory_xact_lock(hashtextextended('rows:volumes:' || account::text, 0));
    select count(*) into n from public.volumes v where v.owner_id = account and v.id <> new.id;
  else
    select v.owner_id into account from public.volumes v where v.id = new.volume_id;
    if account is null then
      return new;
    end if;
    if new.outline is not null and octet_length(new.outline::text) > coalesce(zemro_private.setting_bigint('outline_byte_limit'), 1048576) then
      raise exception 'a version''s outline may hold at most % bytes', zemro_private.setting_bigint('outline_byte_limit') using errcode = '23514';
    end if;
    row_limit := zemro_private.setting_bigint('versions_per_account');
    what := 'volume versions';
    perform pg_advisory_xact_lock(hashtextextended('rows:volume_versions:' || account::text, 0));
    select count(*) into n from public.volume_versions vv join public.volumes v on v.id = vv.volume_id
     where v.owner_id = account and vv.id <> new.id;
  end if;
  if row_limit is not null and n + 1 > row_limit then
    perform zemro_private.over_bound(format('%s %s', row_limit, what), row_limit);
  end if;
  return new;
end $$;

create trigger bound_rows before insert on public.client_seen for each row execute function zemro_private.bound_rows();
create trigger bound_rows before insert or update of owner_id on public.volumes for each row execute function zemro_private.bound_rows();
create trigger bound_rows before insert or update of outline, volume_id on public.volume_versions for each row execute function zemro_private.bound_rows();

revoke execute on function zemro_private.bound_inbox(), zemro_private.bound_rows(), zemro_private.over_bound(text, bigint) from public;

-- A change to the published volumes moves this stamp, so the community page is made again only then.
create table zemro_private.community_stamp (
  only_row boolean primary key default true check (only_row),
  stamp bigint not null default 0
);
insert into zemro_private.community_stamp default values on conflict do nothing;

create function zemro_private.stamp_community() returns trigger
language plpgsql security definer set search_path = '' as $$
begin
  update zemro_private.community_stamp set stamp = stamp + 1;
  return null;
end $$;
revoke execute on function zemro_private.stamp_community() from public;

create trigger stamp_community after insert or update or delete or truncate on public.volumes
  for each statement execute function zemro_private.stamp_community();
create trigger stamp_community after insert or update or delete or truncate on public.volume_versions
  for each statement execute function zemro_private.stamp_community();
