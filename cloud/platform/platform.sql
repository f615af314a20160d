-- What a hosted project already has before its migrations run: the request roles, the auth and
-- storage schemas with the pieces our migrations name, and the migration ledger. Safe to run again:
-- every statement checks first, so a second run changes nothing.

do $$
begin
  if not exists (select from pg_roles where rolname = 'anon') then create role anon nologin noinherit; end if;
  if not exists (select from pg_roles where rolname = 'authenticated') then create role authenticated nologin noinherit; end if;
  if not exists (select from pg_roles where rolname = 'service_role') then create role service_role nologin noinherit bypassrls; end if;
  if not exists (select from pg_roles where rolname = 'authenticator') then create role authenticator login noinherit; end if;
end $$;

grant anon, authenticated, service_role to authenticator;

create schema if not exists auth;
create schema if not exists storage;
create schema if not exists supabase_migrations;

grant usage on schema public, auth, storage to anon, authenticated, service_role;

-- Exposed tables are open to the request roles by grant; row-level security is what guards them.
alter default privileges in schema public grant all on tables to anon, authenticated, service_role;
alter default privileges in schema public grant all on functions to anon, authenticated, service_role;
alter default privileges in schema public grant all on sequences to anon, authenticated, service_role;

create table if not exists supabase_migrations.schema_migrations (
  version text primary key,
  statements text[],
  name text
);

create table if not exists auth.users (
  id uuid primary key default gen_random_uuid(),
  aud text not null default 'authenticated',
  role text not null default 'authenticated',
  email text unique,
  encrypted_password text,
  email_confirmed_at timestamptz,
  raw_app_meta_data jsonb not null default '{}',
  raw_user_meta_data jsonb not null default '{}',
  last_sign_in_at timestamptz,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);

-- One row per signed-in device; a refresh token belongs to one session and is stored only as a hash.
create table if not exists auth.sessions (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null references auth.users (id) on delete cascade,
  created_at timestamptz not null default now(),
  refreshed_at timestamptz
);

create table if not exists auth.refresh_tokens (
  id bigserial primary key,
  token_hash text not null unique,
  session_id uuid not null references auth.sessions (id) on delete cascade,
  user_id uuid not null references auth.users (id) on delete cascade,
  revoked boolean not null default false,
  created_at timestamptz not null default now()
);
create index if not exists refresh_tokens_session on auth.refresh_tokens (session_id);
-- When a token was last changed: its use (it is revoked then). Used tokens are kept a while for
-- reuse detection, then removed, the longest-used first; rows from before the column count from
-- its making.
alter table auth.refresh_tokens add column if not exists updated_at timestamptz not null default now();
create index if not exists refresh_tokens_used on auth.refresh_tokens (updated_at) where revoked;
-- Every column that names an account is indexed, so removing an account (an expired sign-up
-- among them) looks its rows up rather than reading whole tables.
create index if not exists refresh_tokens_user on auth.refresh_tokens (user_id);
create index if not exists sessions_user on auth.sessions (user_id);
-- The confirmed accounts, which the user cap counts under the sign-up lock, apart from the
-- unconfirmed sign-ups strangers can leave by the million.
create index if not exists users_confirmed on auth.users (id) where email_confirmed_at is not null;

-- Sign-in beyond the password: provider identities, the one-time tokens of the mail links, the
-- provider round trip with its PKCE code, and the authorization server for outside assistants.
-- Every secret value here (tokens, codes) is kept only as its SHA-256 hash.

-- A provider account that signs in as one of ours; one per provider account.
create table if not exists auth.identities (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null references auth.users (id) on delete cascade,
  provider text not null,
  provider_id text not null,
  email text,
  identity_data jsonb not null default '{}',
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  unique (provider, provider_id)
);
create index if not exists identities_user on auth.identities (user_id);

-- The token of a confirmation or reset link: single-use, expiring.
create table if not exists auth.one_time_tokens (
  id bigserial primary key,
  user_id uuid not null references auth.users (id) on delete cascade,
  kind text not null check (kind in ('confirmation', 'recovery')),
  token_hash text not null unique,
  redirect_to text not null,
  expires_at timestamptz not null,
  created_at timestamptz not null default now()
);
create index if not exists one_time_tokens_user on auth.one_time_tokens (user_id, kind);
-- Expired sign-ups are found through their expired links.
create index if not exists one_time_tokens_expiry on auth.one_time_tokens (kind, expires_at);
-- A confirmation link carries the metadata of the sign-up it was mailed for.
alter table auth.one_time_tokens add column if not exists user_data jsonb;
-- When an account was last mailed a confirmation and a reset link: one of each kind within a short
-- interval at most, whoever asks (the hosted auth service keeps the same two columns).
alter table auth.users add column if not exists confirmation_sent_at timestamptz;
alter table auth.users add column if not exists recovery_sent_at timestamptz;

-- One provider sign-in from the address the program asked for to the code it exchanges.
create table if not exists auth.flow_state (
  id uuid primary key default gen_random_uuid(),
  provider text not null,
  state_hash text not null unique,
  nonce text not null,
  provider_verifier text not null,
  code_challenge text,
  redirect_to text not null,
  auth_code_hash text unique,
  user_id uuid references auth.users (id) on delete cascade,
  code_expires_at timestamptz,
  created_at timestamptz not null default now()
);
-- Flows older than an hour are removed at every start.
create index if not exists flow_state_created_at on auth.flow_state (created_at);
create index if not exists flow_state_user on auth.flow_state (user_id);

-- Sessions an outside assistant holds through the authorization server carry its client id.
alter table auth.sessions add column if not exists oauth_client_id text;

-- A request of a registered client waiting for the user's answer on the consent page.
create table if not exists auth.oauth_authorizations (
  id uuid primary key default gen_random_uuid(),
  client_id text not null,
  redirect_uri text not null,
  state text,
  scope text not null default '',
  code_challenge text not null,
  user_id uuid references auth.users (id) on delete cascade,
  status text not null default 'pending' check (status in ('pending', 'approved', 'denied', 'used')),
  code_hash text unique,
  code_expires_at timestamptz,
  expires_at timestamptz not null,
  created_at timestamptz not null default now()
);

create index if not exists oauth_authorizations_user on auth.oauth_authorizations (user_id);

-- What the user allowed a client; revoking ends the client's sessions too.
create table if not exists auth.oauth_consents (
  user_id uuid not null references auth.users (id) on delete cascade,
  client_id text not null,
  scopes text not null default '',
  granted_at timestamptz not null default now(),
  primary key (user_id, client_id)
);

create or replace function auth.jwt() returns jsonb language sql stable as $$
  select coalesce(nullif(current_setting('request.jwt.claims', true), ''), '{}')::jsonb
$$;

create or replace function auth.uid() returns uuid language sql stable as $$
  select nullif(coalesce(current_setting('request.jwt.claim.sub', true), auth.jwt() ->> 'sub'), '')::uuid
$$;

create or replace function auth.role() returns text language sql stable as $$
  select nullif(coalesce(current_setting('request.jwt.claim.role', true), auth.jwt() ->> 'role'), '')
$$;

grant execute on function auth.jwt(), auth.uid(), auth.role() to anon, authenticated, service_role;

create table if not exists storage.buckets (
  id text primary key,
  name text not null unique,
  owner uuid,
  public boolean not null default false,
  file_size_limit bigint,
  allowed_mime_types text[],
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);

create table if not exists storage.objects (
  id uuid primary key default gen_random_uuid(),
  bucket_id text not null references storage.buckets (id),
  name text not null,
  owner uuid,
  owner_id text,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  last_accessed_at timestamptz not null default now(),
  metadata jsonb,
  version text,
  path_tokens text[] generated always as (string_to_array(name, '/')) stored,
  unique (bucket_id, name)
);

-- Names are searched by prefix (a folder's listing), as on a hosted project.
create index if not exists name_prefix_search on storage.objects (name text_pattern_ops);

alter table storage.buckets enable row level security;
alter table storage.objects enable row level security;
grant select on storage.buckets to anon, authenticated, service_role;
grant all on storage.objects to anon, authenticated, service_role;

create or replace function storage.foldername(name text) returns text[] language sql immutable as $$
  select (string_to_array(name, '/'))[1 : greatest(array_length(string_to_array(name, '/'), 1) - 1, 0)]
$$;

create or replace function storage.filename(name text) returns text language sql immutable as $$
  select (string_to_array(name, '/'))[array_length(string_to_array(name, '/'), 1)]
$$;

create or replace function storage.extension(name text) returns text language sql immutable as $$
  select reverse(split_part(reverse(storage.filename(name)), '.', 1))
$$;

grant execute on function storage.foldername(text), storage.filename(text), storage.extension(text)
  to anon, authenticated, service_role;

-- The buckets may read everyone's bucket rows, as on a hosted project.
do $$
begin
  if not exists (select from pg_policies where schemaname = 'storage' and tablename = 'buckets' and policyname = 'buckets are listed') then
    create policy "buckets are listed" on storage.buckets for select using (true);
  end if;
end $$;
