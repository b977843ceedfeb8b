import type { PageProps } from '../pages';
import { PropertiesPage } from '../../properties/PropertiesPage';

/** The archive of properties taken out of the listings. */
export default function Archive(props: PageProps) {
  return <PropertiesPage archived page={props} />;
}
