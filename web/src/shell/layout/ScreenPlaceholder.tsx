/*
 * What a screen whose module is not written yet shows: its title, so navigation can be followed.
 * A section layout's placeholder still renders the section's child routes below the title.
 */
import { Outlet } from 'react-router';
import './screenPlaceholder.css';

export function ScreenPlaceholder({ title, section = false }: { title: string; section?: boolean }) {
  return (
    <div className={section ? 'tx-placeholder tx-placeholder--section' : 'tx-placeholder'}>
      {section ? <h1 className="tx-placeholder__section">{title}</h1> : <h2 className="tx-placeholder__title">{title}</h2>}
      {section && <Outlet />}
    </div>
  );
}

/** A sign-in screen stands alone on the page, so it carries the product name too. */
export function SignInPlaceholder({ title }: { title: string }) {
  return (
    <div className="tx-placeholder tx-placeholder--signin">
      <h1 className="tx-placeholder__brand">Tamrix POS Billing</h1>
      <h2 className="tx-placeholder__title">{title}</h2>
    </div>
  );
}

export default ScreenPlaceholder;
