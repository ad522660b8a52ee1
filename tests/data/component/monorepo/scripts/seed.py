import json

from api.models import User
