-- Accounts: service settings no request role can see, a profile row per new user, and whether
-- sign-ups are open.

create schema if not exists zemro_private;
revoke all on schema zemro_private from public;

-- Tunable limits of this deployment; only the service's own connection and the procedures below read them.
create table zemro_private.settings (
  key text primary key,
  value jsonb not null
);

insert into zemro_private.settings (key, value) values
  ('user_cap', '1000'),
  ('min_sync_protocol', '2'),
  ('head_byte_limit', '524288000'),
  ('backup_folder_byte_limit', '524288000'),
  ('outline_byte_limit', '1048576')
on conflict (key) do nothing;

create function zemro_private.setting_bigint(p_key text) returns bigint
language sql stable security definer set search_path = '' as $$
  select (value #>> '{}')::bigint from zemro_private.settings where key = p_key
$$;

create table public.profiles (
  user_id uuid primary key references auth.users (id) on delete cascade,
  display_name text,
  inbox_auto_import_since timestamptz,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);

alter table public.profiles enable row level security;

create policy "own profile is read" on public.profiles
  for select to authenticated using (user_id = auth.uid());
create policy "own profile is changed" on public.profiles
  for update to authenticated using (user_id = auth.uid()) with check (user_id = auth.uid());

create function zemro_private.create_profile() returns trigger
language plpgsql security definer set search_path = '' as $$
begin
  insert into public.profiles (user_id, display_name)
  values (new.id, nullif(btrim(coalesce(new.raw_user_meta_data ->> 'display_name', new.raw_user_meta_data ->> 'full_name', '')), ''))
  on conflict (user_id) do nothing;
  return new;
end $$;

create trigger create_profile after insert on auth.users
  for each row execute function zemro_private.create_profile();

-- False once the deployment holds as many accounts as it takes.
create function public.signup_open() returns boolean
language sql stable security definer set search_path = '' as $$
  select (select count(*) from auth.users) < coalesce(zemro_private.setting_bigint('user_cap'), 0)
$$;

revoke execute on function public.signup_open() from public;
grant execute on function public.signup_open() to anon, authenticated, service_role;
