-- Whether sign-ups are open, which every sign-up and confirming link asks under the sign-up lock:
-- the confirmed accounts were counted by reading every account, the unconfirmed sign-ups among
-- them, which strangers can leave by the million (ten an hour from each address, an IPv6 /64),
-- so each sign-up held the lock longer. They are counted through their own index now
-- (cloud/platform/platform.sql), and no further than the cap.
create or replace function public.signup_open() returns boolean
language sql stable security definer set search_path = '' as $$
  select (select count(*) from (select from auth.users where email_confirmed_at is not null
                                 limit greatest(coalesce(zemro_private.setting_bigint('user_cap'), 0), 0)) confirmed)
           < coalesce(zemro_private.setting_bigint('user_cap'), 0)
     and (select count(*) from zemro_private.confirmations where confirmed_at > now() - interval '1 hour')
         < coalesce(zemro_private.setting_bigint('confirmed_per_hour'), zemro_private.setting_bigint('user_cap'), 0)
$$;
