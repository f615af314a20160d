import { useEffect, useState } from 'react';
import { invoke, isDesktop } from './desktop/ipc';

export default function App() {
  const [instance, setInstance] = useState<string>('');
  useEffect(() => {
    if (!isDesktop()) return;
    invoke<string>('app_instance_id').then(setInstance, (err: unknown) =>
      console.warn('[window] app_instance_id failed', err),
    );
  }, []);
  return (
    <main style={{ fontFamily: 'system-ui, sans-serif', padding: 32 }}>
      <h1 id="product-name">Zemro</h1>
      <p id="instance-id" data-instance={instance}>
        {instance}
      </p>
    </main>
  );
}
