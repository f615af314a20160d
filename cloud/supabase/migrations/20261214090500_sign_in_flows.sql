-- Sign-in beyond the password: provider identities, the one-time tokens of the mail links, the
-- provider round trip with its PKCE code, and the authorization server for outside assistants.
-- Every secret value here (tokens, codes) is kept only as its SHA-256 hash.

insert into zemro_private.settings (key, value) values ('confirm_email', 'true') on conflict (key) do nothing;

-- A provider account that signs in as one of ours; one per provider account.
create table auth.identities (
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
create index identities_user on auth.identities (user_id);

-- The token of a confirmation or reset link: single-use, expiring.
create table auth.one_time_tokens (
  id bigserial primary key,
  user_id uuid not null references auth.users (id) on delete cascade,
  kind text not null check (kind in ('confirmation', 'recovery')),
  token_hash text not null unique,
  redirect_to text not null,
  expires_at timestamptz not null,
  created_at timestamptz not null default now()
);
create index one_time_tokens_user on auth.one_time_tokens (user_id, kind);

-- One provider sign-in from the address the program asked for to the code it exchanges.
create table auth.flow_state (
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

-- Sessions an outside assistant holds through the authorization server carry its client id.
alter table auth.sessions add column oauth_client_id text;

-- A request of a registered client waiting for the user's answer on the consent page.
create table auth.oauth_authorizations (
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

-- What the user allowed a client; revoking ends the client's sessions too.
create table auth.oauth_consents (
  user_id uuid not null references auth.users (id) on delete cascade,
  client_id text not null,
  scopes text not null default '',
  granted_at timestamptz not null default now(),
  primary key (user_id, client_id)
);
