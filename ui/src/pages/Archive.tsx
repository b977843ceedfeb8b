import type { PageProps } from '../frame/pages';
import { PropertiesPage } from './PropertiesPage';

/** The archive of properties taken out of the listings. */
export default function Archive(props: PageProps) {
  return <PropertiesPage archived page={props} />;
}
