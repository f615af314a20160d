-- A snapshot's row is written only while its volume exists. The rules read the volume as the
-- write began, so a removal of the volume (or of its account) that committed while the row waited
-- for the volume's lock left a snapshot of no volume, its file kept and counted against nobody:
-- looked at afresh here, after that wait, such a row is refused and the service removes its file.

create or replace function zemro_private.guard_account() returns trigger
language plpgsql security definer set search_path = '' as $$
declare
  account uuid := zemro_private.object_account(new.bucket_id, new.name);
begin
  if new.bucket_id = 'volumes' and account is null then
    raise exception 'the volume % no longer exists', public.volume_folder_id(new.name) using errcode = '23503';
  end if;
  if account is not null then
    perform from auth.users u where u.id = account for key share;
    if not found then
      raise exception 'the account % no longer exists', account using errcode = '23503';
    end if;
  end if;
  return null;
end $$;
