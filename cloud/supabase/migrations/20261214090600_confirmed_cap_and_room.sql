-- Only confirmed accounts count toward the user cap, so sign-ups nobody confirms cannot close it;
-- and what an account's backup folder may still take, for refusing an upload while it streams.

create or replace function public.signup_open() returns boolean
language sql stable security definer set search_path = '' as $$
  select (select count(*) from auth.users where email_confirmed_at is not null) < coalesce(zemro_private.setting_bigint('user_cap'), 0)
$$;

-- Bytes left under the folder's limit beside every other object in it (the object of this name is
-- the one an upload replaces); null outside an account folder or without a limit.
create function zemro_private.backup_folder_room(p_name text) returns bigint
language sql stable security definer set search_path = '' as $$
  select case when public.backup_folder_owner(p_name) is not null then
    zemro_private.setting_bigint('backup_folder_byte_limit') - (
      select coalesce(sum((o.metadata ->> 'size')::bigint), 0)
        from storage.objects o
       where o.bucket_id = 'backups' and o.name like public.backup_folder_owner(p_name)::text || '/%' and o.name <> p_name)
  end
$$;

revoke execute on function zemro_private.backup_folder_room(text) from public;
