-- Sign-up waits for the mailed confirmation link unless this is turned off.

insert into zemro_private.settings (key, value) values ('confirm_email', 'true') on conflict (key) do nothing;
