// The product's web site; every outbound link names the place it came from.
export const PRODUCT_SITE_URL = 'https://zantrel.app';

export function siteLink(path, campaign) {
  return `${PRODUCT_SITE_URL}${path}?utm_source=zantrel&utm_medium=app&utm_campaign=${campaign}`;
}
