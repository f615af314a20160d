-- What the web service's own paths keep: feedback, the waiting list and the assistants connected
-- to an account. None of it is exposed; only the service's own connection reads and writes it.

create table zemro_private.feedback (
  id bigserial primary key,
  user_id uuid references auth.users (id) on delete set null,
  message text not null check (length(message) between 1 and 5000),
  email text check (length(email) <= 320),
  created_at timestamptz not null default now()
);

create table zemro_private.waitlist (
  email text primary key check (length(email) <= 320),
  locale text check (length(locale) <= 8),
  source text check (length(source) <= 32),
  created_at timestamptz not null default now()
);

create table zemro_private.mcp_connections (
  user_id uuid not null references auth.users (id) on delete cascade,
  client_name text not null check (length(client_name) between 1 and 200),
  connected boolean not null default true,
  last_active_at timestamptz,
  created_at timestamptz not null default now(),
  primary key (user_id, client_name)
);
